#include "OutsideFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readRegularFile (const juce::File& file, std::size_t maxBytes, bool* couldNotRead)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return std::nullopt;
    // Errors that say nothing of the file but of the moment: it may read whole later.
    const auto refusedBySystem = [couldNotRead] {
        const auto error = errno;
        if (couldNotRead != nullptr)
            *couldNotRead = error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS
                            || error == EIO || error == EAGAIN || error == EINTR;
        return std::nullopt;
    };

    // Opening a pipe would wait for a writer and a device may act on being opened:
    // look first, open without blocking, then make sure it is the same regular file.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return refusedBySystem();
    if (! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
        return std::nullopt;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refusedBySystem();
    const struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    if (::fstat (fd, &info) != 0)
        return refusedBySystem();
    if (! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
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
            return refusedBySystem();
        if (got == 0)
            break;
        bytes.append (chunk, (std::size_t) got);
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    return bytes;
}

namespace
{
std::atomic<juce::uint32> temporaryCount { 0 };

bool writeAll (int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto wrote = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += (std::size_t) wrote;
    }
    return true;
}

// The writer of a temporary named by the writer below for a file of this stem:
// ".<stem>-write-<pid>-<count>-<hex>.tmp". Nothing for any other name.
std::optional<pid_t> writerOf (const juce::String& name, const juce::String& stem)
{
    if (! name.startsWith (stem) || ! name.endsWith (".tmp"))
        return std::nullopt;
    const auto parts = juce::StringArray::fromTokens (name.substring (stem.length(), name.length() - 4), "-", "");
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].length() > 9 || ! parts[0].containsOnly ("0123456789")
        || parts[1].isEmpty() || ! parts[1].containsOnly ("0123456789") || parts[2].isEmpty()
        || ! parts[2].containsOnly ("0123456789abcdef"))
        return std::nullopt;
    return (pid_t) parts[0].getIntValue();
}

// Removes the temporaries a write of this destination left when its process died
// in the middle (killed, or the machine went down). Never one whose writer may still
// be at work: its process is there (this one's included), or it holds the lock each
// writer keeps on its temporary, which also tells of a writer whose process this one
// cannot see (another machine, another container).
void removeStaleTemporaries (const juce::File& folder, const juce::String& stem)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.tmp", juce::File::findFiles))
    {
        const auto temporary = entry.getFile();
        const auto writer = writerOf (temporary.getFileName(), stem);
        if (! writer || *writer <= 0 || *writer == ::getpid() || ::kill (*writer, 0) == 0 || errno != ESRCH)
            continue;
        const auto path = temporary.getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink (path.toRawUTF8());
        ::close (fd);
    }
}
} // namespace

bool writeFileReplacing (const juce::File& destination, const std::string& bytes)
{
    if (destination == juce::File() || destination.isDirectory())
        return false;

    // A temporary file that only this writer can have: created exclusively under a
    // random name, so two processes (or threads) saving the same file at once never
    // write into one file. Hidden, and not named like the destination, so one left
    // behind by a crash is never taken for it (nor listed as a preset).
    const auto folder = destination.getParentDirectory();
    const auto stem = "." + destination.getFileNameWithoutExtension() + "-write-";
    // First, so that they give back their room before this write needs it.
    removeStaleTemporaries (folder, stem);
    juce::File temporary;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries)
    {
        temporary = folder.getChildFile (stem + juce::String ((int) ::getpid()) + "-" + juce::String (++temporaryCount) + "-"
                                         + juce::String::toHexString (juce::Random().nextInt()) + ".tmp");
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    // Held while the temporary is written: it is at work, whatever its name says.
    ::flock (fd, LOCK_EX | LOCK_NB);

    // The replacement keeps the permissions of the file it replaces.
    struct stat info {};
    if (::stat (destination.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        ::fchmod (fd, info.st_mode & 07777);

    // A write that stops short (a full disk, a file-size limit) shows in the size on disk.
    const bool written = writeAll (fd, bytes) && ::fstat (fd, &info) == 0
                         && (std::size_t) info.st_size == bytes.size() && ::fsync (fd) == 0;

    // One step, so a reader sees the old file or the new one, never none; renamed while
    // still held, so that no writer that cannot see this process takes it for stale.
    const bool replaced =
        written && ::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
    ::close (fd); // after fsync, nothing is left for it to report
    if (! replaced)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    return replaced;
}
