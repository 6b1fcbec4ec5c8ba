/* The like libtiff operation for timing StripTiffTag: one pass over every directory of a multi-page TIFF,
 * timed inside the program (process start-up not counted), printing "us=N".
 *
 *   libtiff_pass walk FILE   read every directory in turn (what any libtiff tool does before its real work)
 *   libtiff_pass edit FILE   on every directory remove tag 292 and rewrite the directory, in place, as
 *                            `tiffset -d N -u 292 FILE` does for one directory, all in one process
 *
 * Built by bench/run.sh against the system's libtiff without its headers, so the few calls are declared
 * here (libtiff 4.5 API: directory numbers are 32-bit). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef struct tiff TIFF;
TIFF* TIFFOpen(const char* name, const char* mode);
void TIFFClose(TIFF* tif);
int TIFFReadDirectory(TIFF* tif);
int TIFFSetDirectory(TIFF* tif, uint32_t dirn);
uint32_t TIFFNumberOfDirectories(TIFF* tif);
int TIFFUnsetField(TIFF* tif, uint32_t tag);
int TIFFRewriteDirectory(TIFF* tif);

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "walk") && strcmp(argv[1], "edit"))) {
        fputs("usage: libtiff_pass walk|edit FILE\n", stderr);
        return 2;
    }
    const int edit = strcmp(argv[1], "edit") == 0;
    double start = now_us();
    TIFF* tif = TIFFOpen(argv[2], edit ? "r+" : "r");
    if (!tif)
        return 1;
    uint32_t dirs = 1;
    if (edit) {
        dirs = TIFFNumberOfDirectories(tif);
        for (uint32_t i = 0; i < dirs; ++i) {
            if (!TIFFSetDirectory(tif, i) || !TIFFUnsetField(tif, 292) || !TIFFRewriteDirectory(tif)) {
                fprintf(stderr, "libtiff_pass: directory %u failed\n", i);
                TIFFClose(tif);
                return 1;
            }
        }
    } else {
        while (TIFFReadDirectory(tif))
            ++dirs;
    }
    TIFFClose(tif);
    double end = now_us();
    printf("dirs=%u us=%.0f\n", dirs, end - start);
    return 0;
}
