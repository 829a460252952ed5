// The PNG writer: a page as an 8-bit indexed PNG file, which keeps the
// source's palette and indices.
#pragma once

#include "format/image_writer.h"

#include <cstdint>
#include <memory>
#include <vector>

class png_writer final : public image_writer {
public:
    png_writer();
    ~png_writer() override;
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;

    image_format format() const override { return image_format::png; }
    void write(const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& file) override;

private:
    struct compressor;
    std::unique_ptr<compressor> compressor_;
};
