zorvane md5 'Hello, World!'                             # 65a8e27d8879283831b664bd8b7f0ad4
ZORVANE_KEY=K zorvane encrypt 'Hello, World!'           # 69DF83D4B603224C879727B45A639F90
# A key file loses one line ending, "\n" or "\r\n" (a file from Windows).
printf 'K\r\n' > key.txt
printf 'first\nsecond\n' > export.txt
zorvane encrypt --key-file key.txt -i export.txt -o export.hex
zorvane decrypt --key-file key.txt --keep-going < export.hex > back.txt
cmp export.txt back.txt
# With -z a record ends at a zero byte, so texts may hold newlines.
printf 'two\nlines\0second' | zorvane encrypt -z --key-file key.txt | zorvane decrypt -z --key-file key.txt | tr '\0\n' '|_'  # two_lines|second|
