/*
 * Generates small images in memory: a PNG and a JPEG of the same shaded gradient over one colour.
 * pixels() fills a packed RGB buffer, three bytes per pixel, row by row. make_png prefixes each
 * row with a filter byte, deflates the rows with zlib and frames them as the PNG signature
 * followed by IHDR, IDAT and IEND chunks. make_jpeg streams the same rows through libjpeg into a
 * memory buffer. Both return an empty string for a non-positive width or height, and make_png also
 * does so when compression fails.
 */
#include "media.h"

#include <zlib.h>

#include <jpeglib.h>
#include <cstdio>
#include <vector>

namespace local_service {

namespace {

std::vector<unsigned char> pixels(int width, int height, uint32_t rgb) {
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 3);
    int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
            // shade is 0 at the top-left and reaches 96+64=160 at the bottom-right. Each channel
            // is then scaled by (255 - shade/2)/255, so a red of 255 becomes 255*175/255 = 175 in
            // the far corner. A width or height of 1 divides by 1 instead of 0.
            int shade = (x * 96) / (width > 1 ? width - 1 : 1) + (y * 64) / (height > 1 ? height - 1 : 1);
            out[i] = static_cast<unsigned char>(r * (255 - shade / 2) / 255);
            out[i + 1] = static_cast<unsigned char>(g * (255 - shade / 2) / 255);
            out[i + 2] = static_cast<unsigned char>(b * (255 - shade / 2) / 255);
        }
    }
    return out;
}

void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length field counts only the data, while the CRC covers the four type bytes plus the data,
// as PNG requires.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string make_png(int width, int height, uint32_t rgb) {
    if (width <= 0 || height <= 0) return {};
    auto px = pixels(width, height, rgb);
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        raw.append(reinterpret_cast<const char*>(&px[static_cast<std::size_t>(y) * width * 3]),
                   static_cast<std::size_t>(width) * 3);
    }
    // compressBound gives the worst-case size. compress2 then overwrites packed_size with the real
    // length, which the resize below keeps.
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
        return {};
    packed.resize(packed_size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

std::string make_jpeg(int width, int height, uint32_t rgb) {
    if (width <= 0 || height <= 0) return {};
    auto px = pixels(width, height, rgb);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buffer itself and sets size when compression finishes. The buffer is
    // copied into the result and then released with free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    // in_color_space must be set before jpeg_set_defaults, which chooses its settings from it.
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &px[static_cast<std::size_t>(cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    free(buffer);
    return out;
}

}  // namespace local_service
