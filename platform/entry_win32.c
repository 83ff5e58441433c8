/* The program's entry on Windows. The C runtime splits the wide command line
   by its own rules, with its wildcard expansion off (the program expands
   patterns itself); the arguments are turned into UTF-8 once, here, and main
   sees nothing else. */
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int _dowildcard = 0;

int main(int argc, char **argv);

static void out_of_memory(void) {
    static const char message[] = "Abnormal program termination\r\n";
    DWORD n;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &n, NULL);
    ExitProcess(3);
}

int wmain(int argc, wchar_t **wide_argv) {
    /* The start-up's one message goes out as its bytes, without a second CR. */
    _setmode(2, _O_BINARY);
    char **argv = (char **)calloc((size_t)argc + 1, sizeof(char *));
    if (!argv) out_of_memory();
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = n > 0 ? (char *)malloc((size_t)n) : NULL;
        if (!argv[i] || WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, argv[i], n, NULL, NULL) != n)
            out_of_memory();
    }
    return main(argc, argv);
}
