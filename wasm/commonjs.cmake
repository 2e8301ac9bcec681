# The CommonJS form of src/api.js, for Node's require(): the same text, its
# closing `export { ... };` statement made module.exports. The file must
# import nothing and export nothing else, which is checked here.
#   cmake -DINPUT=src/api.js -DOUTPUT=dist/api.cjs -P commonjs.cmake
file(READ "${INPUT}" text)
string(REGEX MATCH "\nexport \\{([^}]*)\\};\n$" closing "${text}")
if(NOT closing)
    message(FATAL_ERROR "${INPUT} must end with one `export { ... };` statement")
endif()
set(names "${CMAKE_MATCH_1}")
string(LENGTH "${text}" size)
string(LENGTH "${closing}" tail)
math(EXPR keep "${size} - ${tail} + 1")
string(SUBSTRING "${text}" 0 ${keep} body)
if(body MATCHES "(^|\n)(import|export)[ {*]")
    message(FATAL_ERROR "${INPUT} may have no import and no export but the closing one")
endif()
file(WRITE "${OUTPUT}" "'use strict';\n${body}module.exports = {${names}};\n")
