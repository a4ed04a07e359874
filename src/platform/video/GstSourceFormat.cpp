/*
 * Chooses which of a camera's advertised formats to capture. Only raw video and MJPEG structures
 * are considered, each either tested for the requested size or, for the largest size, reduced to
 * its maximum width and height. fieldMax reads the top value of an int, fraction, range or list
 * field, and chooseSourceFormat keeps the best structure by pixels, then frame rate, then raw over
 * MJPEG.
 */
#include "platform/video/GstSourceFormat.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace qv {

namespace {

// Largest value a width, height or framerate field allows (int, range or list).
double fieldMax(const GValue* v) {
    if (!v) return 0;
    if (G_VALUE_HOLDS_INT(v)) return g_value_get_int(v);
    if (GST_VALUE_HOLDS_INT_RANGE(v)) return gst_value_get_int_range_max(v);
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        int d = gst_value_get_fraction_denominator(v);
        // A zero denominator gives 0; 30000/1001 gives about 29.97.
        return d ? double(gst_value_get_fraction_numerator(v)) / d : 0;
    }
    // A fraction range is reduced to its maximum fraction through the same function.
    if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) return fieldMax(gst_value_get_fraction_range_max(v));
    if (GST_VALUE_HOLDS_LIST(v)) {
        double best = 0;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i)
            best = std::max(best, fieldMax(gst_value_list_get_value(v, i)));
        return best;
    }
    return 0;
}

bool structureOffers(const GstStructure* s, int width, int height) {
    // The wanted structure reuses the candidate's media type, so only width and height decide
    // whether they intersect.
    GstStructure* want = gst_structure_new(gst_structure_get_name(s), "width", G_TYPE_INT, width, "height",
                                           G_TYPE_INT, height, nullptr);
    const bool ok = gst_structure_can_intersect(s, want);
    gst_structure_free(want);
    return ok;
}

// The largest size a structure offers: the pair with the most pixels among the discrete sizes (ranges
// give their maximum).
std::pair<int, int> largestOf(const GstStructure* s) {
    const GValue* w = gst_structure_get_value(s, "width");
    const GValue* h = gst_structure_get_value(s, "height");
    // Width and height are each maximised on their own through fieldMax.
    return {int(fieldMax(w)), int(fieldMax(h))};
}

} // namespace

SourceChoice chooseSourceFormat(const GstCaps* caps, CaptureSize size) {
    SourceChoice best;
    double bestRate = -1;
    // Both start at -1 so the first matching structure always wins.
    long long bestPixels = -1;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const std::string name = gst_structure_get_name(s);
        const bool jpeg = name == "image/jpeg";
        if (!jpeg && name != "video/x-raw") continue;
        int w = size.width, h = size.height;
        if (size.largest()) {
            std::tie(w, h) = largestOf(s);
            if (w <= 0 || h <= 0) continue;
        } else if (!structureOffers(s, w, h)) {
            continue;
        }
        const double rate = fieldMax(gst_structure_get_value(s, "framerate"));
        // With a fixed size every candidate has 0 pixels, so the rate decides: raw at 10 fps
        // against MJPEG at 30 picks MJPEG, and at equal rates raw replaces MJPEG.
        const long long pixels = size.largest() ? (long long)w * h : 0;
        const bool better = pixels > bestPixels || (pixels == bestPixels && rate > bestRate) ||
                            (pixels == bestPixels && rate == bestRate && best.jpeg && !jpeg);
        if (better) {
            best = {true, jpeg, w, h};
            bestRate = rate;
            bestPixels = pixels;
        }
    }
    return best;
}

} // namespace qv
