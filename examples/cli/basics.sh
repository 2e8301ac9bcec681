# Digests, and a key file from Windows (it loses one line ending, "\r\n").
zorvane md5 'Hello, World!'
printf 'K\r\n' > key.txt
zorvane encrypt --key-file key.txt 'Hello, World!'

# A file of records, one a line: -o is replaced only once every record is written.
printf 'first\nsecond\n' > export.txt
zorvane encrypt --key-file key.txt -i export.txt -o export.hex
cat export.hex
zorvane decrypt --key-file key.txt -i export.hex -o back.txt
cmp export.txt back.txt && echo 'back.txt is export.txt'

# With -z a record ends at a zero byte, so texts may hold newlines.
printf 'two\nlines\0second' | zorvane encrypt -z --key-file key.txt |
    zorvane decrypt -z --key-file key.txt | tr '\0\n' '|_'
echo
