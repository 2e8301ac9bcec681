python3 -m zorvane md5 'Hello, World!'                  # 65a8e27d8879283831b664bd8b7f0ad4
ZORVANE_KEY=K python3 -m zorvane decrypt 69DF83D4B603224C879727B45A639F90  # Hello, World!
