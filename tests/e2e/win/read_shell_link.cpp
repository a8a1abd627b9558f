// Reads a shortcut as the shell does (IShellLinkW loaded through IPersistFile) and
// prints what it leads to, as UTF-8 on standard output:
//   read_shell_link <file.lnk>
//   path=<the target's path>
//   working directory=<the working directory>
// Exit code 0 when the link was loaded and both values were read.

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

int read_link(const wchar_t* link) {
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link)))) {
        std::fputs("read_shell_link: no IShellLinkW\n", stderr);
        return 1;
    }
    int result = 1;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH * 4] = {};
        wchar_t working_dir[MAX_PATH * 4] = {};
        if (FAILED(file->Load(link, STGM_READ))) {
            std::fputs("read_shell_link: the link cannot be loaded\n", stderr);
        } else if (FAILED(shell_link->GetPath(path, MAX_PATH * 4, nullptr, SLGP_RAWPATH)) ||
                   FAILED(shell_link->GetWorkingDirectory(working_dir, MAX_PATH * 4))) {
            std::fputs("read_shell_link: the link names no path or working directory\n", stderr);
        } else {
            const std::string text = "path=" + utf8(path) + "\nworking directory=" +
                                     utf8(working_dir) + "\n";
            std::fwrite(text.data(), 1, text.size(), stdout);
            result = 0;
        }
        file->Release();
    }
    shell_link->Release();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: read_shell_link <file.lnk>\n", stderr);
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::fputs("read_shell_link: COM cannot be initialised\n", stderr);
        return 1;
    }
    const int result = read_link(argv[1]);
    CoUninitialize();
    return result;
}
