// The colormaps orvex::tk::put maps grey levels through.
#ifndef ORVEXTK_COLORMAPS_H
#define ORVEXTK_COLORMAPS_H

namespace orvextk {

extern const unsigned char kViridis[256][3];
extern const unsigned char kMagma[256][3];
extern const unsigned char kCoolwarm[256][3];

// A colormap by name; rgb is null for "gray" (level l gives l, l, l).
struct Colormap {
    const char *name;
    const unsigned char (*rgb)[3];
};

// The -colormap words, in the order the messages list them.
inline const Colormap kColormaps[] = {
    {"gray", nullptr},
    {"viridis", kViridis},
    {"magma", kMagma},
    {"coolwarm", kCoolwarm},
};

}  // namespace orvextk

#endif
