/* Preloaded into zrvtool by the tests: interposes free and realloc and
 * reports every block given back to the allocator while it still holds one
 * of the secrets named in $ZRV_FREED_SECRETS (hex strings separated by
 * commas). Each finding is a line on the file named by $ZRV_FREED_REPORT,
 * with the call stack that released the block. */
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void __libc_free(void* block);

enum { max_secrets = 16, max_secret_length = 512 };

static unsigned char g_secrets[max_secrets][max_secret_length];
static size_t g_lengths[max_secrets];
static int g_count;
static int g_report = -1;
static int g_loaded;
static __thread int t_reporting;

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* getenv and open allocate nothing. */
static void load(void) {
    if (g_loaded) return;
    g_loaded = 1;
    const char* list = getenv("ZRV_FREED_SECRETS");
    const char* report = getenv("ZRV_FREED_REPORT");
    if (!list || !report) return;
    g_report = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    while (*list && g_count < max_secrets) {
        size_t n = 0;
        while (list[0] && list[0] != ',' && list[1] && n < max_secret_length) {
            int high = hex_digit(list[0]), low = hex_digit(list[1]);
            if (high < 0 || low < 0) break;
            g_secrets[g_count][n++] = (unsigned char)(high << 4 | low);
            list += 2;
        }
        while (*list && *list != ',') ++list;
        if (*list == ',') ++list;
        if (n > 0) g_lengths[g_count++] = n;
    }
}

static void check(const unsigned char* bytes, size_t size) {
    if (t_reporting || g_report < 0) return;
    for (int i = 0; i < g_count; ++i) {
        const unsigned char* found = memmem(bytes, size, g_secrets[i], g_lengths[i]);
        if (!found) continue;
        t_reporting = 1;
        char line[160];
        int n = snprintf(line, sizeof(line), "a freed block of %zu bytes held secret %d at offset %zu\n", size, i,
                         (size_t)(found - bytes));
        if (n > 0 && write(g_report, line, (size_t)n) < 0) {
        }
        void* frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), g_report);
        t_reporting = 0;
    }
}

void free(void* block) {
    if (block) {
        load();
        check(block, malloc_usable_size(block));
    }
    __libc_free(block);
}

/* A growing block moves here always, so that the old copy is checked as
 * the allocator may leave it; a shrinking one gives back only its tail. */
void* realloc(void* block, size_t size) {
    if (!block) return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return NULL;
    }
    size_t old = malloc_usable_size(block);
    if (size <= old) {
        load();
        check((const unsigned char*)block + size, old - size);
        return __libc_realloc(block, size);
    }
    void* moved = __libc_malloc(size);
    if (!moved) return NULL;
    memcpy(moved, block, old);
    free(block);
    return moved;
}
