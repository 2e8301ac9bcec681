@echo off
rem The same digests and cipher texts as on Linux, byte for byte. A key
rem file written by echo ends with CRLF, which is not part of the key.
zorvane md5 "Hello, World!"
echo K> key.txt
zorvane encrypt --key-file key.txt "Hello, World!"

rem Records with CRLF line endings, as Windows programs write them: --crlf
rem reads them and writes CRLF again. -o is replaced only once every record
rem is written.
echo first> export.txt
echo second>> export.txt
zorvane encrypt --crlf --key-file key.txt -i export.txt -o export.hex
type export.hex
zorvane decrypt --crlf --key-file key.txt -i export.hex -o back.txt
fc /b export.txt back.txt > nul && echo back.txt is export.txt

rem A bad record stops the run, and the old output stays as it was.
echo 0123 is no hex> more.hex
zorvane decrypt --crlf --key-file key.txt -i more.hex -o back.txt
echo exit status %errorlevel%
fc /b export.txt back.txt > nul && echo back.txt is still export.txt
