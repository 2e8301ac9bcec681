# Decrypted values beside their hex, under a name of their own. The key is
# in hex digits in a file (--key-hex HEX takes it on the command line).
printf '4b\n' > key.hex
printf 'id,email_hex\n1,682FCA3AAA2DB827883ED41FADBAB617\n2,14215E482E4E11CC883ED41FADBAB617\n' > users.enc.csv
zorvane decrypt --csv --header --field email_hex --append --as email \
    --key-file key.hex --key-format hex -i users.enc.csv

# A wrong key gives bytes, not text; with --utf8 each is a bad record.
printf 'wrong!\n' > wrong.key
zorvane decrypt --csv --header --field email_hex --utf8 --keep-going \
    --key-file wrong.key -i users.enc.csv 2>&1 >/dev/null || echo "exit status $?"

# Stored digests split in two: the lines that match, and the others.
printf '%s  alice\n' "$(zorvane md5 alice)" > digests.txt
printf '%s  bob\r\n' "$(zorvane md5 bob)" >> digests.txt
zorvane md5 --check --status -i digests.txt -o good.txt --reject bad.txt || echo "exit status $?"
cat good.txt
# The other line came from Windows: --crlf reads it.
zorvane md5 --check --crlf -i bad.txt && echo 'bad.txt matches with --crlf'
