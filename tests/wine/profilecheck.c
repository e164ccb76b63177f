/* Replays tests/data/profiles/cases.txt through the Windows profile routines and prints
 * each operation with what the routines answered; the output is expected.txt.
 * Built with mingw and run under Wine (see README.md beside this file); not part of CI.
 *
 * cases.txt: one operation a line, fields separated by one space, bytes outside
 * 0x21..0x7E written as \xHH:
 *   get FILE SECTION KEY          GetPrivateProfileStringA, 2048-byte buffer
 *   set FILE SECTION KEY VALUE    WritePrivateProfileStringA on the working copy
 * Every FILE is copied to a scratch folder on first use; later operations see earlier sets. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const char missing[] = "\x01missing\x01";

static int unescape(const char *in, char *out)
{
    int n = 0;
    while (*in) {
        if (in[0] == '\\' && in[1] == 'x' && in[2] && in[3]) {
            char hex[3] = {in[2], in[3], 0};
            out[n++] = (char)strtol(hex, NULL, 16);
            in += 4;
        } else {
            out[n++] = *in++;
        }
    }
    out[n] = 0;
    return n;
}

static void escape(const char *in, int len, char *out)
{
    for (int i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)in[i];
        if (c > 0x20 && c < 0x7F && c != '\\')
            *out++ = (char)c;
        else
            out += sprintf(out, "\\x%02X", c);
    }
    *out = 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: profilecheck CORPUS_DIR CASES SCRATCH_DIR\n");
        return 2;
    }
    FILE *cases = fopen(argv[2], "rb");
    if (!cases)
        return 2;
    printf("# code page %u\n", GetACP());
    char line[8192];
    while (fgets(line, sizeof line, cases)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0] || line[0] == '#')
            continue;
        char op[16], file[260], section[1024], key[1024], value[4096];
        char raw[5][4096];
        int fields = sscanf(line, "%15s %259s %1023s %1023s %4095s", op, file, section, key, value);
        if (fields < 4) {
            fprintf(stderr, "bad line: %s\n", line);
            return 2;
        }
        unescape(section, raw[0]);
        unescape(key, raw[1]);
        char source[600], work[600];
        snprintf(source, sizeof source, "%s\\%s", argv[1], file);
        snprintf(work, sizeof work, "%s\\%s", argv[3], file);
        if (GetFileAttributesA(work) == INVALID_FILE_ATTRIBUTES && !CopyFileA(source, work, FALSE)) {
            fprintf(stderr, "cannot copy %s\n", source);
            return 2;
        }
        if (strcmp(op, "get") == 0) {
            char buffer[2048];
            DWORD n = GetPrivateProfileStringA(raw[0], raw[1], missing, buffer, sizeof buffer, work);
            if (strcmp(buffer, missing) == 0) {
                printf("%s => (default)\n", line);
            } else {
                char shown[8192];
                escape(buffer, (int)n, shown);
                printf("%s => %s\n", line, shown);
            }
        } else if (strcmp(op, "set") == 0 && fields == 5) {
            unescape(value, raw[2]);
            BOOL ok = WritePrivateProfileStringA(raw[0], raw[1], raw[2], work);
            printf("%s => %s\n", line, ok ? "ok" : "failed");
        } else {
            fprintf(stderr, "bad line: %s\n", line);
            return 2;
        }
    }
    fclose(cases);
    /* Flush the routines' cache so the working copies are written. */
    WritePrivateProfileStringA(NULL, NULL, NULL, NULL);
    return 0;
}
