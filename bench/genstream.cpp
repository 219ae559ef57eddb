// bench-genstream: renders the benchmark desktop frame by frame, encodes each frame in one
// encoding, proves the result with the reference decoder and writes the stream file.
// Lossless streams must decode to the scene's own pixels; where Tight sent JPEG, the
// reference decoder's picture is what the stream shows, and it must stay close to the scene.
#include "encode.h"
#include "reference.h"
#include "scene.h"
#include "stream.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// JPEG at quality 80 keeps the photo's grain well above this.
static const double kMinPsnr = 30;

// Exits with status 2 and never returns, so main can go on after a check without an else: past the
// null check, value is known to point at an argument.
static void usage() {
    fprintf(stderr,
            "usage: bench-genstream --encoding raw|copyrect|rre|corre|hextile|zrle|tight|tight-jpeg\n"
            "                       --size WxH --frames N [--seed S] [--no-pictures] [--ppm LAST.ppm] --out "
            "FILE\n"
            "  --no-pictures  the browser shows no photo and the player a black screen\n");
    exit(2);
}

// An empty whole gives 0 instead of dividing by zero; 1 of 8 gives 12.5.
static double percent(uint64_t part, uint64_t whole) {
    return whole ? 100.0 * double(part) / double(whole) : 0;
}

// Lossy pixels: those sent as JPEG and not yet sent again as they are. The rest of the
// client's picture must equal the scene; the lossy part must stay close to it. Returns the
// peak signal-to-noise ratio of the lossy pixels in dB (inf when there are none), or -1 when
// a pixel outside them differs.
static double compareLossy(const BenchImage &client, const BenchImage &scene, std::vector<uint8_t> &lossyMask,
                           const std::vector<BenchRect> &lossy) {
    // The mask outlives the call: an area sent as JPEG in one frame may still differ several
    // frames later if nothing has covered it since. Rectangles are not clipped here, so they must
    // lie inside the picture.
    for (BenchRect r : lossy)
        for (int y = r.y; y < r.y + r.h; y++)
            std::fill_n(&lossyMask[size_t(y) * size_t(scene.width) + size_t(r.x)], r.w, 1);
    double squares = 0;
    uint64_t samples = 0;
    for (size_t i = 0; i < scene.pixels.size(); i++) {
        uint32_t got = client.pixels[i], want = scene.pixels[i];
        if (got == want) {
            // An exact match ends the pixel's lossy state, even inside a rectangle marked just
            // above. From then on a difference there counts as an error until JPEG covers it
            // again.
            lossyMask[i] = 0;
        } else if (!lossyMask[i]) {
            return -1;
        }
        if (!lossyMask[i])
            continue;
        // The differing pixels that get this far are the only ones measured, so exact pixels
        // inside a JPEG area do not raise the result.
        for (int shift = 0; shift < 32; shift += 8) {
            double d = double(got >> shift & 0xFF) - double(want >> shift & 0xFF);
            squares += d * d;
        }
        // Three samples for four bytes: the top byte holds no colour, and benchRgb leaves it zero.
        samples += 3;
    }
    // One lossy pixel off by 5 in a single channel gives squares 25 and samples 3, so 10 *
    // log10(65025 * 3 / 25), about 38.9 dB.
    return squares == 0 ? INFINITY : 10 * log10(255.0 * 255.0 * double(samples) / squares);
}

// Each frame is rendered, encoded, decoded into client and compared before the next one starts.
// Encoder, reference decoder, client and mask all carry state from frame to frame, so frames must
// run in order.
int main(int argc, char **argv) {
    int encoding = -1, width = 1024, height = 768, frames = 10;
    uint64_t seed = 1;
    bool pictures = true;
    std::string out, picture;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no-pictures") == 0) {
            pictures = false;
            continue;
        }
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
            usage();
        // A --size value that does not scan as two numbers fails its condition and falls through
        // the chain to usage().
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
    // The -1 that encoding starts with makes --encoding mandatory, and a frame count atoi cannot
    // read becomes 0 and is refused here.
    if (encoding < 0 || out.empty() || frames < 1 || width < 64 || height < 64 || width > 4096 ||
        height > 4096)
        usage();

    BenchScene scene;
    benchInitScene(scene, width, height, seed);
    scene.pictures = pictures;
    BenchStream stream = {width, height, encoding, seed, 0, 0, 0, {}};
    BenchEncodeStats stats = {};
    BenchEncoder encoder = {encoding, 0, nullptr};
    BenchReference *reference = benchNewReference();
    BenchImage before, after, client;
    // before and client both start all zero, so the encoder's idea of the client's screen agrees
    // with the decoder's.
    benchMakeImage(before, width, height);
    benchMakeImage(client, width, height);
    std::vector<uint8_t> lossyMask(size_t(width) * size_t(height), 0);
    double worstPsnr = INFINITY;
    for (int frame = 0; frame < frames; frame++) {
        benchRenderFrame(scene, frame, after);
        std::vector<BenchMove> moves;
        std::vector<BenchRect> repainted;
        // Frame 0 has no predecessor: its lists stay empty and it is sent as a full update.
        if (frame > 0) {
            moves = benchSceneMoves(scene, frame);
            repainted = benchSceneDamage(scene, frame, encoding == kBenchCopyRect);
        }
        stream.frames.emplace_back();
        std::vector<BenchRect> lossy;
        benchEncodeFrame(encoder, before, after, moves, repainted, frame == 0, stream.frames.back(), stats,
                         &lossy);
        // Stays -1 when the message does not decode, the same value compareLossy gives for a wrong
        // lossless pixel, so one test below catches both. A frame with no lossy pixels gives
        // infinity and passes.
        double psnr = -1;
        if (benchApplyUpdate(reference, client, stream.frames.back().data(), stream.frames.back().size()))
            psnr = compareLossy(client, after, lossyMask, lossy);
        if (psnr < kMinPsnr) {
            fprintf(stderr, "bench-genstream: frame %d does not decode to the picture it encodes", frame);
            if (psnr >= 0)
                fprintf(stderr, " (its JPEG parts are at %.1f dB)", psnr);
            fprintf(stderr, "\n");
            // The stream is saved only after the loop, so a failed frame leaves no output file
            // from this run.
            return 1;
        }
        worstPsnr = std::min(worstPsnr, psnr);
        // The next frame is encoded against the scene's own picture, not the client's approximate
        // one. after now holds an older picture: at frame 2 it is frame 0's.
        std::swap(before, after);
    }
    benchFreeReference(reference);
    benchEndEncoder(encoder);
    // Taken from the decoded picture, since after JPEG it may differ from the scene. Rows have no
    // padding, so the pitch is four bytes per pixel.
    stream.expectedHash = benchHashPixels(client.pixels.data(), width, height, width * 4);
    stream.pixels = stats.pixels;
    stream.rectangles = stats.rectangles;
    // The stream goes first: if saving it fails no PPM is written, while a failed PPM leaves the
    // stream in place but still returns 1.
    if (!benchSaveStream(stream, out) || (!picture.empty() && !benchWritePpm(client, picture)))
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
    const uint64_t *zrle = stats.zrleTiles;
    tiles = zrle[kZrleFormRaw] + zrle[kZrleFormSolid] + zrle[kZrleFormPacked] + zrle[kZrleFormPlainRle] +
            zrle[kZrleFormPaletteRle];
    if (tiles > 0)
        printf("zrle_tiles=%" PRIu64
               " raw=%.1f%% solid=%.1f%% packed_palette=%.1f%% plain_rle=%.1f%%"
               " palette_rle=%.1f%%\n",
               tiles, percent(zrle[kZrleFormRaw], tiles), percent(zrle[kZrleFormSolid], tiles),
               percent(zrle[kZrleFormPacked], tiles), percent(zrle[kZrleFormPlainRle], tiles),
               percent(zrle[kZrleFormPaletteRle], tiles));
    // Chosen by encoding, not by a total as for the tiles above, so a Tight run prints this line
    // even where counts are zero.
    const uint64_t *tight = stats.tightRects;
    if (encoding == kBenchTight || encoding == kBenchTightJpeg)
        printf("tight fill=%" PRIu64 " two_colour=%" PRIu64 " palette=%" PRIu64 " copy=%" PRIu64
               " gradient=%" PRIu64 " jpeg=%" PRIu64 " uncompressed=%" PRIu64 " resets=%" PRIu64 "\n",
               tight[kTightFormFill], tight[kTightFormTwoColour], tight[kTightFormPalette],
               tight[kTightFormCopy], tight[kTightFormGradient], tight[kTightFormJpeg],
               stats.tightUncompressed, stats.tightResets);
    // Still infinite when no frame kept a lossy pixel, and then there is no figure to print.
    if (std::isfinite(worstPsnr))
        printf("jpeg_psnr_db=%.1f\n", worstPsnr);
    printf("first_frame_bytes=%zu\n", stream.frames[0].size());
    printf("expected_hash=%016" PRIx64 "\n", stream.expectedHash);
    return 0;
}
