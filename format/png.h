// The PNG format: pages written as 8-bit indexed PNG files, which keep the
// source's palette and indices, and edited PNGs of every colour type and
// depth read back. Its registry row is png_format.
#pragma once

#include "format/image_format.h"

#include <cstdint>
#include <memory>
#include <vector>

extern const image_format_row png_format;

class png_writer final : public image_writer {
public:
    explicit png_writer(const writer_settings& settings = {});
    ~png_writer() override;
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;

    void write(const std::uint8_t* indices, int width, int height, std::size_t stride, const palette_tables& palette,
               std::vector<std::uint8_t>& file) override;

private:
    struct compressor;
    std::unique_ptr<compressor> compressor_;
};
