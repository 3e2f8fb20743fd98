// A camera item as a file for people: fetched under its own name (raw
// pictures as the 1280 x 960 bitmaps the still library makes of them), and
// its thumbnail from the still library's previews.
#pragma once

#include <QImage>
#include <string>

#include "shellext/imaging/imaging_services.h"

namespace zkm37::browser {

// Whether the item is a raw picture (its stored bytes are Bayer samples).
bool IsRawPicture(const imaging::Item& item);
// The name a fetched item gets: its own, NAME.BMP for a raw picture.
std::string FetchedName(const imaging::Item& item);

// Transfers the item from the camera and writes it to `target` whole (a
// partly written file never stands under that name); false with the reason.
bool FetchItem(imaging::Item& item, const std::string& target, std::string* why);

// The still library's preview of a fetched item (a picture scaled, a clip's
// first frame, a sound's symbol), fitted into width x height with its
// proportions; a null image when there is none. Sounds need no file.
QImage ItemThumbnail(uint32_t type, const std::string& fetched, int width, int height);

// A packed bitmap block (40-byte information header, bottom-up 24-bit rows)
// as an image; null when it is not one.
QImage ImageOfBitmapBlock(const void* block);

}  // namespace zkm37::browser
