#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321). A plain value: copying it keeps the state, so a running
// digest can be finished on a copy and fed further afterwards.
class Md5
{
public:
    Md5();
    void addData(const char *data, std::size_t length);
    void addData(const QByteArray &data) { addData(data.constData(), std::size_t(data.size())); }
    // The digest of everything added so far; the state itself is left as it was.
    std::array<std::uint8_t, 16> result() const;

private:
    void transform(const std::uint8_t *block);

    std::uint32_t m_state[4];
    std::uint64_t m_length = 0; // bytes added
    std::uint8_t m_buffer[64];
};
