// bench-genstream: renders the benchmark desktop frame by frame, encodes each frame in one
// encoding, proves the result with the reference decoder and writes the stream file.
#include "encode.h"
#include "reference.h"
#include "scene.h"
#include "stream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void usage() {
    fprintf(stderr,
            "usage: bench-genstream --encoding raw|copyrect|rre|corre|hextile --size WxH --frames N\n"
            "                       [--seed S] [--ppm LAST.ppm] --out FILE\n");
    exit(2);
}

// The last frame as a picture, to look at what the stream shows.
static int writePpm(const BenchImage &image, const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (uint32_t p : image.pixels) {
        const uint8_t rgb[3] = {uint8_t(benchRed(p)), uint8_t(benchGreen(p)), uint8_t(benchBlue(p))};
        fwrite(rgb, 1, 3, file);
    }
    return fclose(file) == 0;
}

static double percent(uint64_t part, uint64_t whole) {
    return whole ? 100.0 * double(part) / double(whole) : 0;
}

int main(int argc, char **argv) {
    int encoding = -1, width = 1024, height = 768, frames = 10;
    uint64_t seed = 1;
    std::string out, picture;
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
            usage();
        if (strcmp(argv[i], "--encoding") == 0)
            encoding = benchEncodingByName(value);
        else if (strcmp(argv[i], "--size") == 0 && sscanf(value, "%dx%d", &width, &height) == 2)
            ;
        else if (strcmp(argv[i], "--frames") == 0)
            frames = atoi(value);
        else if (strcmp(argv[i], "--seed") == 0)
            seed = strtoull(value, nullptr, 0);
        else if (strcmp(argv[i], "--out") == 0)
            out = value;
        else if (strcmp(argv[i], "--ppm") == 0)
            picture = value;
        else
            usage();
        i++;
    }
    if (encoding < 0 || out.empty() || frames < 1 || width < 64 || height < 64 || width > 4096 ||
        height > 4096)
        usage();

    BenchScene scene;
    benchInitScene(scene, width, height, seed);
    BenchStream stream = {width, height, encoding, seed, 0, 0, 0, {}};
    BenchEncodeStats stats = {};
    BenchImage before, after, client;
    benchMakeImage(before, width, height);
    benchMakeImage(client, width, height);
    for (int frame = 0; frame < frames; frame++) {
        benchRenderFrame(scene, frame, after);
        std::vector<BenchMove> moves;
        std::vector<BenchRect> repainted;
        if (frame > 0) {
            moves = benchSceneMoves(scene, frame);
            repainted = benchSceneDamage(scene, frame, encoding == kBenchCopyRect);
        }
        stream.frames.emplace_back();
        benchEncodeFrame(encoding, before, after, moves, repainted, frame == 0, stream.frames.back(), stats);
        if (!benchApplyUpdate(client, stream.frames.back().data(), stream.frames.back().size()) ||
            client.pixels != after.pixels) {
            fprintf(stderr, "bench-genstream: frame %d does not decode to the picture it encodes\n", frame);
            return 1;
        }
        std::swap(before, after);
    }
    stream.expectedHash = benchHashPixels(client.pixels.data(), width, height, width * 4);
    stream.pixels = stats.pixels;
    stream.rectangles = stats.rectangles;
    if (!benchSaveStream(stream, out) || (!picture.empty() && !writePpm(client, picture)))
        return 1;

    printf("stream=%s encoding=%s size=%dx%d frames=%d seed=%" PRIu64 "\n", out.c_str(),
           benchEncodingName(encoding), width, height, frames, seed);
    printf("rectangles=%" PRIu64 " pixels=%" PRIu64 " bytes=%" PRIu64 " copies=%" PRIu64
           " raw_fallbacks=%" PRIu64 "\n",
           stats.rectangles, stats.pixels, benchStreamBytes(stream), stats.copies, stats.rawFallbacks);
    uint64_t tiles = stats.tilesRaw + stats.tilesBackground + stats.tilesTwoColour + stats.tilesColoured;
    if (tiles > 0)
        printf("tiles=%" PRIu64 " raw=%.1f%% background=%.1f%% two_colour=%.1f%% coloured=%.1f%%\n", tiles,
               percent(stats.tilesRaw, tiles), percent(stats.tilesBackground, tiles),
               percent(stats.tilesTwoColour, tiles), percent(stats.tilesColoured, tiles));
    printf("expected_hash=%016" PRIx64 "\n", stream.expectedHash);
    return 0;
}
