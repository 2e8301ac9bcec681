# Builds a C host program with the MinGW-w64 compiler, runs it under Wine
# and checks what it prints.
#   cmake -DCC=... -DWINE_RUN=... -DARCH=win32|win64 -DWINE_PREFIX=... -DWORK=dir
#         -DSOURCE=file.c -DDLL_DIR=build
#         -DEXPECT=<expected output, lines joined by ;> or -DEXPECT_FILE=file
#         and one of
#         -DINCLUDE_DIR=include  built beside the DLL in DLL_DIR, with these headers
#         -DINSTALL_FROM=build   `cmake --install` of that build into WORK, then
#                                built against the installed header and import
#                                library and run from the installed bin/
#           -DTOOL=zorvane.exe   (optional) the built tool, which bin/ must hold
#                                too, run there with -DTOOL_EXPECT=<its output>
#   -P c_host.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(NOT INSTALL_FROM)
    set(source ${SOURCE})
    set(include_dir ${INCLUDE_DIR})
    set(link_args)
    get_filename_component(name ${SOURCE} NAME_WE)
    set(program ${DLL_DIR}/zorvane_example_${name}.exe)
else()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${WORK}
        RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install failed:\n${log}")
    endif()
    set(expected bin/Zorvane.dll lib/libZorvane.dll.a lib/Zorvane.def include/zorvane/zorvane.h
        include/zorvane/export.h)
    if(EXISTS ${SOURCE_DIR}/LICENSE)
        list(APPEND expected share/doc/Zorvane/LICENSE)
    endif()
    if(TOOL)
        list(APPEND expected bin/zorvane.exe)
    endif()
    foreach(file IN LISTS expected)
        if(NOT EXISTS ${WORK}/${file})
            message(FATAL_ERROR "cmake --install left out ${file}")
        endif()
        message(STATUS "installed ${file}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/bin/Zorvane.dll ${DLL_DIR}/Zorvane.dll
        RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "the installed Zorvane.dll is not the built one")
    endif()
    if(TOOL)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/bin/zorvane.exe ${TOOL}
            RESULT_VARIABLE differs)
        if(differs)
            message(FATAL_ERROR "the installed zorvane.exe is not the built one")
        endif()
        # From the installed bin/, with nothing of the build beside it.
        execute_process(COMMAND ${WINE_RUN} ${ARCH} ${WINE_PREFIX} ${WORK}/bin/zorvane.exe md5 abc
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
        if(NOT status EQUAL 0 OR NOT output STREQUAL "${TOOL_EXPECT}\n")
            message(FATAL_ERROR "the installed zorvane.exe md5 abc exited with ${status} and printed\n${output}${errors}")
        endif()
        message(STATUS "installed zorvane.exe md5 abc: ${output}")
    endif()
    set(source ${SOURCE})
    set(include_dir ${WORK}/include)
    set(link_args -L${WORK}/lib -lZorvane)
    set(program ${WORK}/bin/zorvane_consumer.exe)
endif()

execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -I${include_dir} ${source} ${link_args} -o ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CC} could not build ${source}:\n${log}")
endif()
execute_process(COMMAND ${WINE_RUN} ${ARCH} ${WINE_PREFIX} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REPLACE "\r" "" output "${output}")
if(EXPECT_FILE)
    file(READ ${EXPECT_FILE} expect)
else()
    string(REPLACE ";" "\n" expect "${EXPECT}\n")
endif()
message(STATUS "output:\n${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} exited with ${status}:\n${errors}")
endif()
if(NOT output STREQUAL "${expect}")
    message(FATAL_ERROR "${program} printed\n${output}\ninstead of\n${expect}")
endif()
