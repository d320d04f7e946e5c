/*
 * Checks that path parsing on eight threads stays consistent while the main thread keeps swapping
 * the drive map between one that maps D: and an empty one, and frees the volume names now and
 * then. Each worker owns its own XFileSpec and parses a fixed rotation of inputs. Every result is
 * sorted as the D:-present answer, the D:-absent answer, or bad, and no result may be bad.
 */
#include "core/PathModel.h"
#include "platform/os/DriveMap.h"
#include "tests/support/TestEnv.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Eight threads parse while another thread keeps adding and removing drive D:
// and dropping the volume list. Every parse must see one whole drive set: D:
// either usable or not, never a list half rebuilt.
TEST(XFileSpecThreadsTest, ParsesStayWholeWhileTheDrivesChange) {
    testenv::TempDir dir;
    // D: is mapped to a fresh temporary directory, so while this map is installed the drive points
    // at a real folder.
    const std::string withD = "D=" + dir.str();
    os::SetDriveMap(withD);

    using Parts = std::vector<std::string>;
    struct Case {
        std::string text;
        Parts withDrive;    // D: usable
        Parts withoutDrive; // D: gone
        std::string errorWithout;
    };
    // errorWithout is the message SetPath must report when it fails with D: gone. The last two
    // cases give the same parts either way, so they never count as seen with or without the drive;
    // they can only be judged good or bad.
    const Case cases[] = {
        {"D:\\up\\f.txt", {"Volumes", "D", "up", "f.txt"}, {}, "Volume does not exist: D"},
        {"/d/up", {"Volumes", "d", "up"}, {"Volumes", "C", "d", "up"}, ""},
        {"C:\\up", {"Volumes", "C", "up"}, {"Volumes", "C", "up"}, ""},
        {"up\\f.txt", {"Volumes", "C", "up", "f.txt"}, {"Volumes", "C", "up", "f.txt"}, ""},
    };

    constexpr int kThreads = 8;
    constexpr int kParsesEach = 3000;
    std::atomic<int> running{kThreads};
    std::atomic<int> bad{0}, sawWith{0}, sawWithout{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            XFileSpec spec;
            for (int i = 0; i < kParsesEach; ++i) {
                // The offset t staggers the threads: with four cases, thread 1 starts on case 1
                // and thread 3 on case 3.
                const Case& c = cases[(i + t) % std::size(cases)];
                const bool ok = spec.SetPath(c.text);
                const Parts parts = ok && spec.Components() ? Parts(spec.Components()->begin(),
                                                                    spec.Components()->end())
                                                            : Parts{};
                // A case that depends on the drive must match one of its two outcomes, either the
                // parts or the expected error text. A case that does not depend on it must match
                // withDrive.
                if (ok && parts == c.withDrive && c.withDrive != c.withoutDrive)
                    ++sawWith;
                else if (c.withDrive != c.withoutDrive &&
                         (ok ? parts == c.withoutDrive : spec.GetLastError() == c.errorWithout))
                    ++sawWithout;
                else if (!(ok && parts == c.withDrive))
                    ++bad;
            }
            --running;
        });
    }
    // Odd flips install the D: map and even flips clear it. Flips 0, 7, 14 and so on also free the
    // volume names, and the loop ends once every worker has decremented running.
    for (int flip = 0; running.load() > 0; ++flip) {
        os::SetDriveMap(flip % 2 ? withD : "");
        if (flip % 7 == 0) FreeVolumeNames();
    }
    for (auto& th : threads)
        th.join();
    os::ReloadDriveMap();

    EXPECT_EQ(bad.load(), 0);
    // At least one drive-dependent parse was classified, so the swaps were really exercised.
    EXPECT_GT(sawWith.load() + sawWithout.load(), 0);
}

} // namespace
