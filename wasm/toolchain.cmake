# WebAssembly with Debian's clang and wasi-libc (packages clang-14, lld-14,
# wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32). The module imports nothing from WASI: it only
# computes in its own memory, so it runs in any engine without a host layer.
# CMake 3.25 has no WASI platform file; Generic is what it knows of a target
# without an operating system.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(ZORVANE_WASM_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZORVANE_WASM_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${ZORVANE_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${ZORVANE_WASM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
