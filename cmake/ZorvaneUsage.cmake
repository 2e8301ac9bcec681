# What a program that links the libraries needs beyond their include folder,
# for builds that use this tree directly and for the installed CMake package.
#
# zorvane.hpp uses std::string_view: a consumer is compiled as C++17 at least.
# The static library is C++ code: a C-only consumer (project(x C)) links with
# the C driver, which leaves out the C++ runtime; it is named for that case.
# Where the consumer links as C++, the driver brings the runtime itself.
foreach(target zorvane zorvane_static zorvane_dll)
    if(TARGET ${target})
        target_compile_features(${target} INTERFACE cxx_std_17)
    endif()
endforeach()
if(NOT WIN32)
    target_link_libraries(zorvane_static INTERFACE "$<$<LINK_LANGUAGE:C>:stdc++;m>")
endif()
