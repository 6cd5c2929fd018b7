// Between gdk-pixbuf and the kit's pictures.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "uikit/image.h"

namespace uikit {

std::shared_ptr<image> image_from_pixbuf(GdkPixbuf* pb);

}  // namespace uikit
