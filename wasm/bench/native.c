/* The native library on the benchmark's sizes, through the same core API
 * calls that the package makes: prints one JSON object of median times in
 * nanoseconds, named as bench.mjs names its rows.
 *   native REPS */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zorvane/core.h>

/* CPU time, as the JavaScript side measures it: not the time descheduled. */
static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

enum job { ENCRYPT, DECRYPT, MD5 };

static unsigned char* text;
static char* hex;
static unsigned char* plain;
static char* cipher_hex;

static void run(enum job job, size_t size) {
    size_t out_size = 0;
    switch (job) {
        case ENCRYPT:
            zorvane_encrypt_hex(text, size, "K", 1, hex, zorvane_encrypted_size(size), &out_size);
            break;
        case DECRYPT:
            zorvane_decrypt_hex(cipher_hex, 2 * size, "K", 1, plain, size, &out_size);
            break;
        case MD5:
            zorvane_md5_hex(text, size, hex);
            break;
    }
}

/* Median of `reps` timings, each of enough calls to last about 20 ms, as
 * bench.mjs takes them. */
static double median_ns(enum job job, size_t size, int reps) {
    int calls = 1;
    for (;;) {
        const double start = now_ns();
        for (int i = 0; i < calls; ++i) run(job, size);
        if (now_ns() - start > 20e6 || calls >= 1 << 22) break;
        calls *= 2;
    }
    double* times = malloc(sizeof(double) * (size_t)reps);
    for (int r = 0; r < reps; ++r) {
        const double start = now_ns();
        for (int i = 0; i < calls; ++i) run(job, size);
        times[r] = (now_ns() - start) / calls;
    }
    qsort(times, (size_t)reps, sizeof(double), compare);
    const double median = times[reps / 2];
    free(times);
    return median;
}

int main(int argc, char** argv) {
    const int reps = argc > 1 ? atoi(argv[1]) : 11;
    const size_t max = 1 << 20;
    text = malloc(max);
    hex = malloc(2 * max);
    plain = malloc(max);
    cipher_hex = malloc(2 * max);
    for (size_t i = 0; i < max; ++i) text[i] = (unsigned char)('a' + i % 26);
    size_t size = 0;
    zorvane_encrypt_hex(text, max, "K", 1, cipher_hex, 2 * max, &size);
    static const struct { const char* name; enum job job; size_t size; } rows[] = {
        {"encrypt 1 KiB", ENCRYPT, 1024}, {"decrypt 1 KiB", DECRYPT, 1024}, {"md5 11 B", MD5, 11},
        {"encrypt 1 MiB", ENCRYPT, 1 << 20}, {"decrypt 1 MiB", DECRYPT, 1 << 20}, {"md5 1 MiB", MD5, 1 << 20},
    };
    printf("{");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        printf("%s\"%s\": %.1f", i ? ", " : "", rows[i].name, median_ns(rows[i].job, rows[i].size, reps));
    }
    printf("}\n");
    return 0;
}
