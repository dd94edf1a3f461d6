// Settings objects of the archive component, the process-wide lock and the null stream.
#include <gtest/gtest.h>

#include <thread>

#include "archive/ZFCriticalSection.h"
#include "archive/ZFOptions.h"
#include "archive/ZFSpanningOptions.h"
#include "archive/HackMemoryStream.h"
#include "base/NullStream.h"

using namespace pandrel;

TEST(ZFSettings, SpanningOptionsAndVolumeInfo) {
    TZFSpanningOptions s;
    // Sizes below 65536, negative ones included, are raised to 65536. Larger sizes are kept as
    // given.
    for (auto [in, out] : {std::pair<std::int64_t, std::int64_t>{1000, 65536}, {-5, 65536}, {70000, 70000}, {65536, 65536}}) {
        s.SetCustomVolumeSize(in);
        EXPECT_EQ(s.CustomVolumeSize(), out) << in;
    }
    TZFVolumeNumberInfo first, other;
    first.SetFirstVolume(true);
    other.SetVolumeNumber(3);
    s.VolumeSize = TZFVolumeSize::vs1_44MB;
    EXPECT_EQ(s.GetVolumeSize(first), 1457664);
    s.FirstVolumeSize = 500000;
    // A nonzero FirstVolumeSize applies only to the first volume. The others use VolumeSize.
    EXPECT_EQ(s.GetVolumeSize(first), 500000);
    EXPECT_EQ(s.GetVolumeSize(other), 1457664);
    s.VolumeSize = TZFVolumeSize::vsAutoDetect;
    // Auto-detect gives -1, meaning no fixed size.
    EXPECT_EQ(s.GetVolumeSize(other), -1);
    s.VolumeSize = TZFVolumeSize::vs4700MB;
    EXPECT_EQ(s.GetVolumeSize(other), 4928307200);
    s.VolumeSize = TZFVolumeSize::vsCustom;
    // vsCustom returns CustomVolumeSize, last set to 65536 by the loop above.
    EXPECT_EQ(s.GetVolumeSize(other), 65536);

    TZFVolumeNumberInfo last;
    last.SetLastVolume(true);
    EXPECT_TRUE(last.LastVolume());
    EXPECT_FALSE(last.FirstVolume());
    EXPECT_TRUE(last.IsEqualTo(last));
    EXPECT_FALSE(last.IsEqualTo(first));
    EXPECT_TRUE(first.IsEqualTo(first));
    other.LastVolumeNumber = 3;
    // A volume counts as last when its number equals LastVolumeNumber.
    EXPECT_TRUE(other.LastVolume());
    first.SetFirstVolume(false);  // does nothing
    EXPECT_TRUE(first.FirstVolume());

    TZFOptions a, b;
    b.ShareMode = TZFFileShareMode::smShareExclusive;
    b.Recurse = false;
    b.SearchAttr = 16;
    // Assign copies Recurse and SearchAttr, but ShareMode keeps the default of a.
    a.Assign(b);
    EXPECT_FALSE(a.Recurse);
    EXPECT_EQ(a.SearchAttr, 16);
    EXPECT_EQ(a.ShareMode, TZFFileShareMode::smShareDenyNone);
}

TEST(ZFSettings, ProcessWideLockIsRecursive) {
    TZFCriticalSectionLock outer;
    {
        TZFCriticalSectionLock inner;  // the owning thread enters again
        bool otherGotIt = true;
        std::thread t([&] {
            // try_lock is used so that the other thread cannot block while the main thread holds
            // the lock.
            otherGotIt = ZFCriticalSection().try_lock();
            if (otherGotIt) ZFCriticalSection().unlock();
        });
        t.join();
        EXPECT_FALSE(otherGotIt);
    }
    EnterZFCriticalSection();
    LeaveZFCriticalSection();
}

TEST(ZFSettings, NullStreamKeepsNothing) {
    TNullStream s;
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(s.Write(buf, 4), 4);
    // Read reports the full count but leaves the buffer untouched.
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Seeking always reports position 0.
    EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 0);
    s.SetSize(1000);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    s.WriteBuffer(buf, 4);
}

TEST(ZFSettings, HackMemoryStreamCopiesInBlocks) {
    TMemoryStream src;
    std::string data(25001, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    src.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    THackMemoryStream dst;
    // Count 0 copies the whole source and returns the number of bytes copied.
    EXPECT_EQ(dst.CopyFrom(src, 0), 25001);  // from the start, whatever the source's position
    ASSERT_EQ(dst.Size(), 25001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 25001), data);
    src.SetPosition(25000);
    // Only one byte is left after position 25000, so asking for 2 throws.
    EXPECT_THROW(dst.CopyFrom(src, 2), EReadError);
}
