// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/piececopy.h"

#include "io/diskspace.h"
#include "platform/filesync.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace quillet {

namespace {

// One kernel copy moves at most this much, so that progress reports keep coming.
constexpr std::size_t kKernelCopyStep = 64 * 1024 * 1024;

KernelCopyFunction& TestKernelCopy()
{
    static KernelCopyFunction function;
    return function;
}

// Where the kernel's copy shares the data (btrfs, XFS, bcachefs, ZFS) or has the server copy it
// (NFS, SMB, Ceph). Elsewhere (ext4, tmpfs) it moves the bytes through the page cache as a read
// and a write do, only slower than a large buffer (bench/bench_join).
bool KernelCopyPays(int out)
{
    struct statfs info {};
    if (::fstatfs(out, &info) != 0)
        return false;
    constexpr long kSmb2 = static_cast<long>(0xFE534D42u);
    constexpr long kCifs = static_cast<long>(0xFF534D42u);
    constexpr long kBcachefs = static_cast<long>(0xCA451A4Eu);
    constexpr long kZfs = 0x2FC12FC1;
    const long type = static_cast<long>(info.f_type);
    return type == static_cast<long>(BTRFS_SUPER_MAGIC) || type == XFS_SUPER_MAGIC || type == NFS_SUPER_MAGIC ||
           type == CEPH_SUPER_MAGIC || type == kSmb2 || type == kCifs || type == kBcachefs || type == kZfs;
}

ssize_t KernelCopy(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length)
{
    if (const auto& function = TestKernelCopy())
        return function(in, inOffset, out, outOffset, length);
    return ::copy_file_range(in, inOffset, out, outOffset, length, 0);
}

bool FitsFileOffset(std::uint64_t value)
{
    return value <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - kKernelCopyStep);
}

// Copies inside the kernel from `inOffset` on until the end of `in` or until the kernel declines
// (other file systems, old kernels, special files): the caller goes on through a buffer from
// wherever this stopped, which also finds out whether a failure was the reader's or the writer's.
void CopyInKernel(int in, std::uint64_t& inOffset, DiskFile& out, std::uint64_t& offset,
                  const std::function<void(std::uint64_t)>& copied)
{
    for (;;) {
        if (!FitsFileOffset(inOffset) || !FitsFileOffset(offset))
            return;
        off_t from = static_cast<off_t>(inOffset);
        off_t to = static_cast<off_t>(offset);
        const ssize_t got = KernelCopy(in, &from, out.Descriptor(), &to, kKernelCopyStep);
        if (got > 0) {
            KillPointAfterWrite();
            inOffset += static_cast<std::uint64_t>(got);
            offset += static_cast<std::uint64_t>(got);
            copied(static_cast<std::uint64_t>(got));
            continue;
        }
        if (got == 0)
            return;
        if (errno == EINTR)
            continue;
        if ((errno == ENOSPC || errno == EDQUOT) && PauseForDiskSpace(kDiskSpaceLowMessage))
            continue;
        return;
    }
}

} // namespace

PieceCopy CopyPiece(RawFile& in, DiskFile& out, std::uint64_t& offset, std::vector<char>& buffer,
                    const std::function<void(std::uint64_t)>& copied)
{
    std::uint64_t inOffset = 0;
    // The test seam stands for a kernel that copies anywhere.
    if (TestKernelCopy() || KernelCopyPays(out.Descriptor()))
        CopyInKernel(in.Descriptor(), inOffset, out, offset, copied);
    for (;;) {
        const ssize_t got = in.ReadAt(buffer.data(), buffer.size(), inOffset);
        if (got < 0)
            return PieceCopy::ReadFailed;
        if (got == 0)
            return PieceCopy::Copied;
        // A full disk pauses inside Write and retries; anything else is a failed write.
        if (!out.Write(offset, buffer.data(), static_cast<std::size_t>(got)))
            return PieceCopy::WriteFailed;
        inOffset += static_cast<std::uint64_t>(got);
        offset += static_cast<std::uint64_t>(got);
        copied(static_cast<std::uint64_t>(got));
    }
}

void SetKernelCopyForTesting(KernelCopyFunction function)
{
    TestKernelCopy() = std::move(function);
}

} // namespace quillet
