# A CSV export; only the email field is to be encrypted. Row 3 has no email.
cat > users.csv <<'CSV'
id,name,email
1,"Smith, Ann",ann@example.com
2,Bob "the builder",bob@example.com
3,Carol
CSV
printf 'K\n' > key.txt

# Every other byte passes as it came; a bad row is left out of the output
# and kept, as it came, in a file of its own (after the header).
zorvane encrypt --csv --header --field email --keep-going --on-error=skip \
    --reject rejected.csv --key-file key.txt -i users.csv -o users.enc.csv || echo "exit status $?"
cat users.enc.csv
cat rejected.csv

# And back, refusing any cipher text that is not whole blocks of hex digits.
zorvane decrypt --csv --header --field email --strict --key-file key.txt -i users.enc.csv
