#pragma once

// Helpers shared by the fuzz targets: taking typed values from the input,
// a prompt that answers nothing, and a scratch file for file readers.

#include "common/prompt.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace th::fuzz {

/// Takes values off the front of the fuzz input; zeros once it is used up.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data),
          size_(size)
    {
    }

    [[nodiscard]] std::size_t left() const { return size_ - pos_; }

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }

    /// Fills out with the next bytes (zeros past the end).
    void fill(std::uint8_t* out, std::size_t n)
    {
        const std::size_t take = std::min(n, left());
        std::copy_n(data_ + pos_, take, out);
        std::fill(out + take, out + n, 0);
        pos_ += take;
    }

    /// A run of at most max bytes, its length taken from the input.
    QByteArray bytes(std::size_t max)
    {
        const std::size_t n = std::min<std::size_t>(byte() % (max + 1), left());
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(n));
        pos_ += n;
        return out;
    }

    /// Everything not taken yet.
    QByteArray rest()
    {
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(left()));
        pos_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

/// True when a message printed for the user stays on one line: no control
/// character, no line or paragraph separator.
inline bool oneLineText(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

/// Answers every message box with its first button, as a user in a hurry.
class NullPrompt final : public Prompt {
public:
    PromptAnswer ask(const QString&, const QString&, PromptIcon, PromptButtons buttons) override
    {
        return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Yes;
    }
};

/// A private directory for the run (in /dev/shm when it exists), made once.
inline const QString& scratchDirectory()
{
    static const QString dir = [] {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/th-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made)
            std::abort();
        return QString::fromLocal8Bit(made);
    }();
    return dir;
}

/// Writes bytes to name in the scratch directory and returns its path.
inline QString writeScratchFile(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = scratchDirectory() + u'/' + name;
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return path;
}

} // namespace th::fuzz
