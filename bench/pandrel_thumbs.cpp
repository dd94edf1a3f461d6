// Driver for the benchmarks: makes the thumbnails of every picture in a zip file the way the thumbnail worker
// makes them (each thread its own archive component, entries extracted into memory, decoded at reduced size
// and scaled), and prints each entry's name and thumbnail size in list order.
//
//   pandrel_thumbs ARCHIVE [--size PX] [--threads N]   (N = 0: one thread per core)
#include "app/EntryLookup.h"
#include "app/TarvoGlobal.h"
#include "app/ThumbnailLoader.h"
#include "app/widgets/ImageDecoder.h"
#include "archive/ZipArchiver.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using namespace pandrel;
using namespace pandrel::app;

#if defined(__SANITIZE_ADDRESS__)
// In the sanitized build the leak checker skips thread-local storage: this compiler's checker reads a bogus
// dynamic thread-local range (and dies) in a thread that used an image plugin loaded at run time, as the
// main thread does whenever it runs a decoding task it waits for, which under load is often. The flags of
// LSAN_OPTIONS still apply on top of this default.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TThumbnailOptions options;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) options.Box = QSize(std::atoi(argv[i + 1]), std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--threads") == 0) options.Threads = std::atoi(argv[i + 1]);
    }
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: pandrel_thumbs ARCHIVE [--size PX] [--threads N]\n");
        return 2;
    }
    TImageDecoder::RaiseAllocationLimit();
    const std::string archive = argv[1];
    try {
        auto open = [&] {
            auto zip = std::make_unique<TZipArchiver>();
            zip->SetFileName(archive);
            zip->OpenArchive(fmOpenRead);
            return zip;
        };
        // The image entries, as the main window lists them: not hidden, system, volume or folder, sorted.
        std::vector<std::string> names;
        {
            auto zip = open();
            TZFArchiveItem f;
            for (bool found = zip->FindFirst("*.*", f, 0); found; found = zip->FindNext(f))
                if (IsImageFile(QString::fromStdString(f.FileName))) names.push_back(f.StoredPath + f.FileName);
        }
        std::sort(names.begin(), names.end());
        std::vector<std::int32_t> items;
        {
            auto zip = open();
            items = FindEntryIndexes(*zip, names);
        }
        int failed = 0;
        TThumbnailLoader::Run(
            static_cast<int>(names.size()),
            [&]() -> std::unique_ptr<TThumbnailSource> { return std::make_unique<TZipThumbnailSource>(open(), items, names); },
            [&](int index, TThumbnail& t) {
                if (t.Image.isNull()) {
                    ++failed;
                    std::fprintf(stderr, "pandrel_thumbs: %s: %s\n", names[index].c_str(),
                                 t.Error.isEmpty() ? "not decoded" : qPrintable(t.Error));
                }
                std::printf("%s %dx%d\n", names[index].c_str(), t.Image.width(), t.Image.height());
            },
            [] { return false; }, options);
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pandrel_thumbs: %s\n", e.what());
        return 1;
    }
}
