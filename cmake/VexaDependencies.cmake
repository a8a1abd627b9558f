# Third-party dependencies.
#
# Linux: Debian packages (scripts/install-deps installs them).
# MinGW cross build: the header-only libraries (fmt, spdlog, nlohmann-json) are
# taken from the host's Debian packages through a staged include folder that holds
# nothing else, so no glibc header can leak into the Windows build; zlib comes
# from libz-mingw-w64-dev and is linked statically.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

if(WIN32)
    set(VEXA_STAGED_INCLUDE "${CMAKE_BINARY_DIR}/staged-include")
    file(MAKE_DIRECTORY "${VEXA_STAGED_INCLUDE}")
    foreach(dir fmt spdlog nlohmann)
        if(NOT EXISTS "${VEXA_STAGED_INCLUDE}/${dir}")
            file(CREATE_LINK "/usr/include/${dir}" "${VEXA_STAGED_INCLUDE}/${dir}" SYMBOLIC)
        endif()
    endforeach()
    add_library(vexa_thirdparty INTERFACE)
    target_include_directories(vexa_thirdparty SYSTEM INTERFACE "${VEXA_STAGED_INCLUDE}")
    target_compile_definitions(vexa_thirdparty INTERFACE
        FMT_HEADER_ONLY SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL
        UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
else()
    find_package(fmt REQUIRED)
    find_package(spdlog REQUIRED)
    find_package(nlohmann_json REQUIRED)
    add_library(vexa_thirdparty INTERFACE)
    target_link_libraries(vexa_thirdparty INTERFACE fmt::fmt spdlog::spdlog nlohmann_json::nlohmann_json)
    target_compile_definitions(vexa_thirdparty INTERFACE SPDLOG_FMT_EXTERNAL)

    find_package(PkgConfig REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(CURL REQUIRED)
    find_package(LibArchive REQUIRED)
    find_package(glfw3 REQUIRED)
    find_package(OpenGL REQUIRED)
    pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
endif()

# Product executables enter through wmain (Unicode command line and environment).
function(vexa_unicode_entry target)
    if(WIN32)
        target_link_options(${target} PRIVATE -municode)
    endif()
endfunction()

# MinGW g++ 12 in C++23 mode defines std::type_info::operator== inline while the static
# libstdc++ still carries its own copy; both are the same function, so the linker may keep
# either. Needed by programs that use typeid comparisons (parameterised GoogleTest suites,
# std::function targets). scope: PRIVATE for a program, INTERFACE for a library.
function(vexa_allow_duplicate_type_info target scope)
    if(WIN32)
        target_link_options(${target} ${scope} -Wl,--allow-multiple-definition)
    endif()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order,
# except the ones named after EXCEPT. Lets each module own its test or benchmark folder.
function(vexa_add_subfolders)
    cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
    file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(NOT child IN_LIST ARG_EXCEPT AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
