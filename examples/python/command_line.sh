python3 -m zorvane md5 'Hello, World!'                                    # 65a8e27d8879283831b664bd8b7f0ad4
printf 'first\nsecond\n' | ZORVANE_KEY=K python3 -m zorvane encrypt | ZORVANE_KEY=K python3 -m zorvane decrypt
