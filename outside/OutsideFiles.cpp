#include "OutsideFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readRegularFile (const juce::File& file, std::size_t maxBytes)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return std::nullopt;

    // Opening a pipe would wait for a writer and a device may act on being opened:
    // look first, open without blocking, then make sure it is the same regular file.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
        return std::nullopt;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
        return std::nullopt;

    // The file may grow while it is read: one byte over the cap refuses it.
    std::string bytes;
    bytes.reserve ((std::size_t) info.st_size);
    char chunk[16384];
    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append (chunk, (std::size_t) got);
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    return bytes;
}

bool writeFileReplacing (const juce::File& destination, const std::string& bytes)
{
    if (destination == juce::File() || destination.isDirectory())
        return false;

    // Hidden, and not named like the destination, so one left behind by a crash is
    // never taken for it (nor listed as a preset).
    const auto temporary = destination.getParentDirectory().getNonexistentChildFile (
        "." + destination.getFileNameWithoutExtension() + "-write", ".tmp", false);

    bool written = false;
    {
        juce::FileOutputStream out (temporary);
        if (out.openedOk() && out.write (bytes.data(), bytes.size()))
        {
            out.flush();
            written = out.getStatus().wasOk();
        }
    }
    // The stream does not report a write that stops short (a full disk, a file-size
    // limit), so the size on disk decides.
    written = written && temporary.getSize() == (juce::int64) bytes.size();

    if (written && temporary.replaceFileIn (destination))
        return true;

    temporary.deleteFile();
    return false;
}
