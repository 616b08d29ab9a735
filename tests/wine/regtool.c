/* Runs under Wine: writes registry cases exactly through the wide calls, and
 * dumps what the ANSI calls answer, as hex, so nothing is lost in transit. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static size_t unhex(const char* s, unsigned char* out, size_t cap) {
    size_t n = 0;
    while (s[0] && s[1] && n < cap) {
        unsigned v;
        if (sscanf(s, "%2x", &v) != 1) break;
        out[n++] = (unsigned char)v;
        s += 2;
    }
    return n;
}

static void puthex(const unsigned char* p, size_t n) {
    if (n == 0) putchar('-');
    for (size_t i = 0; i < n; ++i) printf("%02x", p[i]);
}

/* Case file lines: "K <utf16le path hex>" then "V <utf16le name hex or -> <type> <data hex or ->". */
static int set_values(const char* file) {
    FILE* f = fopen(file, "r");
    if (!f) return 1;
    static char line[1 << 20];
    static unsigned char a[1 << 19], b[1 << 19];
    HKEY key = NULL;
    while (fgets(line, sizeof line, f)) {
        char *t1 = strtok(line + 2, " \r\n"), *t2 = strtok(NULL, " \r\n"), *t3 = strtok(NULL, " \r\n");
        if (line[0] == 'K' && t1) {
            size_t n = unhex(t1, a, sizeof a - 2);
            a[n] = a[n + 1] = 0;
            if (key) RegCloseKey(key);
            key = NULL;
            LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (WCHAR*)a, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
            if (r) { printf("create failed %ld\n", r); return 2; }
        } else if (line[0] == 'V' && key && t1 && t2 && t3) {
            size_t n = strcmp(t1, "-") ? unhex(t1, a, sizeof a - 2) : 0;
            a[n] = a[n + 1] = 0;
            size_t m = strcmp(t3, "-") ? unhex(t3, b, sizeof b) : 0;
            LONG r = RegSetValueExW(key, n ? (WCHAR*)a : NULL, 0, strtoul(t2, NULL, 16), b, (DWORD)m);
            if (r) { printf("set failed %ld\n", r); return 2; }
        }
    }
    if (key) RegCloseKey(key);
    fclose(f);
    return 0;
}

/* Per key: "key <status>", then per value "value <name> <type> <data>" from
 * RegEnumValueA, per subkey "subkey <name>" from RegEnumKeyExA, then
 * "small <status> <nameChars> <buffer>" for a 2-char name buffer. */
static void dump(const char* hexPath) {
    static unsigned char path[4096], data[1 << 20];
    static char name[40000];
    size_t n = unhex(hexPath, path, sizeof path - 1);
    path[n] = 0;
    HKEY key;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (char*)path, 0, KEY_READ, &key);
    printf("key %ld\n", r);
    if (r) return;
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = sizeof name, type = 0, size = sizeof data;
        r = RegEnumValueA(key, i, name, &nameChars, NULL, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r) { printf("enum %ld\n", r); break; }
        printf("value ");
        puthex((unsigned char*)name, nameChars);
        printf(" %lu ", type);
        puthex(data, size);
        putchar('\n');
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = sizeof name;
        r = RegEnumKeyExA(key, i, name, &nameChars, NULL, NULL, NULL, NULL);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r) { printf("enumkey %ld\n", r); break; }
        printf("subkey ");
        puthex((unsigned char*)name, nameChars);
        putchar('\n');
    }
    char small[2] = {'#', '#'};
    DWORD smallChars = 2;
    r = RegEnumValueA(key, 0, small, &smallChars, NULL, NULL, NULL, NULL);
    printf("small %ld %lu ", r, smallChars);
    puthex((unsigned char*)small, 2);
    putchar('\n');
    RegCloseKey(key);
}

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "set")) return set_values(argv[2]);
    if (argc >= 2 && !strcmp(argv[1], "acp")) { printf("%u\n", GetACP()); return 0; }
    for (int i = 2; i < argc; ++i) dump(argv[i]);
    fflush(stdout);
    return 0;
}
