# Stored digests verified: lines of a digest, two spaces and the text.
# Nothing is shown for a text that matches (a text may be a secret).
for text in alice bob; do
    printf '%s  %s\n' "$(zorvane md5 "$text")" "$text"
done > digests.txt
echo '0123456789abcdef0123456789abcdef  carol' >> digests.txt
zorvane md5 --check -i digests.txt || echo "exit status $?"

# The same from two CSV fields, by name; a digest may be in capitals.
printf 'login,md5\nalice,6384E2B2184BCBF58ECCF10CA7A6563C\nbob,x\n' > users.csv
zorvane md5 --check --csv --header --field login --check-field md5 -i users.csv || echo "exit status $?"
