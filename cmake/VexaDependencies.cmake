# Third-party dependencies, under the same target names on both builds, so that no source
# file or module cares how a library was found:
#   vexa_thirdparty (fmt, spdlog, nlohmann-json), ZLIB::ZLIB, LibArchive::LibArchive,
#   glfw, OpenGL::GL, vexa_imgui (core with its GLFW and OpenGL 3 backends), vexa_stb
#   (stb_image with its implementation).
#
# Linux: Debian packages (scripts/install-deps installs them).
# MinGW cross build: the static libraries that scripts/build-win-deps makes from Debian's
# source packages, in the prefix VEXA_WIN_DEPS; zlib from libz-mingw-w64-dev. The
# header-only libraries (fmt, spdlog, nlohmann-json, stb) are taken from the host's Debian
# packages through a staged include folder that holds nothing else, so no glibc header can
# leak into the Windows build.
# Native Windows build (preset windows-vcpkg; not built or run by this project's checks):
# vcpkg's packages from vcpkg.json, their headers reached under the names Debian uses.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

if(WIN32 AND CMAKE_HOST_WIN32)
    find_package(fmt CONFIG REQUIRED)
    find_package(spdlog CONFIG REQUIRED)
    find_package(nlohmann_json CONFIG REQUIRED)
    find_package(LibArchive REQUIRED)
    find_package(glfw3 CONFIG REQUIRED)
    find_package(OpenGL REQUIRED)
    find_package(imgui CONFIG REQUIRED)
    find_package(Stb REQUIRED)
    add_library(vexa_thirdparty INTERFACE)
    target_link_libraries(vexa_thirdparty INTERFACE
        fmt::fmt-header-only spdlog::spdlog_header_only nlohmann_json::nlohmann_json)
    target_compile_definitions(vexa_thirdparty INTERFACE
        SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
        _WIN32_WINNT=0x0A00)
    set(forward "${CMAKE_BINARY_DIR}/vcpkg-forward")
    file(CONFIGURE OUTPUT "${forward}/stb/stb_image.h"
         CONTENT "#include \"${Stb_INCLUDE_DIR}/stb_image.h\"\n")
    foreach(backend imgui_impl_glfw imgui_impl_opengl3)
        file(CONFIGURE OUTPUT "${forward}/backends/${backend}.h" CONTENT "#include <${backend}.h>\n")
    endforeach()
    add_library(vexa_imgui INTERFACE)
    target_include_directories(vexa_imgui INTERFACE "${forward}")
    target_link_libraries(vexa_imgui INTERFACE imgui::imgui)
    set(stb_include "${forward}")
elseif(WIN32)
    set(VEXA_WIN_DEPS "" CACHE PATH "Prefix of the static MinGW libraries (scripts/build-win-deps prints it)")
    if(NOT EXISTS "${VEXA_WIN_DEPS}/.complete")
        message(FATAL_ERROR "VEXA_WIN_DEPS must name the prefix that scripts/build-win-deps "
                            "prints (now: '${VEXA_WIN_DEPS}'): cmake --preset mingw "
                            "-DVEXA_WIN_DEPS=$(scripts/build-win-deps)")
    endif()
    set(VEXA_STAGED_INCLUDE "${CMAKE_BINARY_DIR}/staged-include")
    file(MAKE_DIRECTORY "${VEXA_STAGED_INCLUDE}")
    foreach(dir fmt spdlog nlohmann stb)
        if(NOT EXISTS "${VEXA_STAGED_INCLUDE}/${dir}")
            file(CREATE_LINK "/usr/include/${dir}" "${VEXA_STAGED_INCLUDE}/${dir}" SYMBOLIC)
        endif()
    endforeach()
    add_library(vexa_thirdparty INTERFACE)
    target_include_directories(vexa_thirdparty SYSTEM INTERFACE "${VEXA_STAGED_INCLUDE}")
    # Wide file names in spdlog: the log file lies in the user's profile, whose name may
    # hold any character.
    target_compile_definitions(vexa_thirdparty INTERFACE
        FMT_HEADER_ONLY SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES
        UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

    # vexa_win_library(<target> <file in the prefix's lib> [LINK ...] [DEFINES ...]
    #                  [INCLUDE <folder in the prefix>])
    function(vexa_win_library target file)
        cmake_parse_arguments(ARG "" "INCLUDE" "LINK;DEFINES" ${ARGN})
        set(include "${VEXA_WIN_DEPS}/include")
        if(ARG_INCLUDE)
            set(include "${VEXA_WIN_DEPS}/${ARG_INCLUDE}")
        endif()
        add_library(${target} STATIC IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES
            IMPORTED_LOCATION "${VEXA_WIN_DEPS}/lib/${file}"
            INTERFACE_INCLUDE_DIRECTORIES "${include}"
            INTERFACE_LINK_LIBRARIES "${ARG_LINK}"
            INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
    endfunction()

    vexa_win_library(vexa_zstd libzstd.a)
    vexa_win_library(vexa_lzma liblzma.a DEFINES LZMA_API_STATIC)
    vexa_win_library(vexa_bz2 libbz2.a)
    vexa_win_library(LibArchive::LibArchive libarchive_static.a DEFINES LIBARCHIVE_STATIC
                     LINK vexa_zstd vexa_lzma vexa_bz2 ZLIB::ZLIB bcrypt)
    add_library(OpenGL::GL INTERFACE IMPORTED)
    set_target_properties(OpenGL::GL PROPERTIES INTERFACE_LINK_LIBRARIES opengl32)
    vexa_win_library(glfw libglfw3.a LINK gdi32)
    vexa_win_library(vexa_imgui libimgui.a INCLUDE include/imgui LINK glfw OpenGL::GL imm32)

    set(stb_include "${VEXA_STAGED_INCLUDE}")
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
    add_library(vexa_imgui INTERFACE)
    target_link_libraries(vexa_imgui INTERFACE PkgConfig::IMGUI)
    # Debian's libstb carries the stb_image implementation.
    pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
    add_library(vexa_stb INTERFACE)
    target_link_libraries(vexa_stb INTERFACE PkgConfig::STB)
endif()

if(WIN32)
    # stb_image's implementation, compiled once for the program (both Windows routes).
    set(stb_source "${CMAKE_BINARY_DIR}/stb_image_implementation.c")
    file(CONFIGURE OUTPUT "${stb_source}"
         CONTENT "#define STB_IMAGE_IMPLEMENTATION\n#include <stb/stb_image.h>\n")
    add_library(vexa_stb STATIC "${stb_source}")
    target_include_directories(vexa_stb SYSTEM PUBLIC "${stb_include}")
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
