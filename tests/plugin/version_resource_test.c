/* The DLL's version resource: the numbers and the text a user sees in the file's properties
 * are the version that ndtp.h gives. The DLL is the one this program loaded. Exit code 0
 * when they agree. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "ndtp.h"

static int g_failures = 0;

static void expect(const char* what, int ok) {
    if (ok) return;
    printf("FAILED %s\n", what);
    ++g_failures;
}

int main(void) {
    char path[MAX_PATH];
    DWORD ignored = 0;
    DWORD size;
    static unsigned char info[16384];
    VS_FIXEDFILEINFO* fixed = NULL;
    char* text = NULL;
    UINT length = 0;
    HMODULE module;

    /* Linking an export makes the loader bring the DLL in; its path is then known. */
    ndtpGetErrorString(0, path, sizeof path);
    module = GetModuleHandleA("NativeDialtrovePlugin.dll");
    expect("the DLL is loaded", module != NULL);
    if (module == NULL) return 1;
    GetModuleFileNameA(module, path, sizeof path);

    size = GetFileVersionInfoSizeA(path, &ignored);
    expect("the DLL has a version resource", size > 0 && size <= sizeof info);
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info)) return 1;

    expect("fixed part present", VerQueryValueA(info, "\\", (void**)&fixed, &length) && length >= sizeof *fixed);
    if (fixed != NULL) {
        expect("signature", fixed->dwSignature == 0xFEEF04BDu);
        expect("file version major.minor",
               fixed->dwFileVersionMS == (((DWORD)NDTP_VERSION_MAJOR << 16) | NDTP_VERSION_MINOR));
        expect("file version patch", fixed->dwFileVersionLS == ((DWORD)NDTP_VERSION_PATCH << 16));
        expect("product version", fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
                                      fixed->dwProductVersionLS == fixed->dwFileVersionLS);
        expect("a DLL", fixed->dwFileType == VFT_DLL);
    }

    expect("FileVersion text", VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", (void**)&text, &length));
    if (text != NULL) {
        expect("FileVersion is NDTP_VERSION_STRING", strcmp(text, NDTP_VERSION_STRING) == 0);
        printf("NativeDialtrovePlugin.dll version %s\n", text);
    }
    text = NULL;
    expect("OriginalFilename text",
           VerQueryValueA(info, "\\StringFileInfo\\040904B0\\OriginalFilename", (void**)&text, &length));
    if (text != NULL) expect("OriginalFilename is the DLL's name", strcmp(text, "NativeDialtrovePlugin.dll") == 0);

    printf("%s\n", g_failures == 0 ? "version resource: all checks passed" : "version resource: failures");
    return g_failures == 0 ? 0 : 1;
}
