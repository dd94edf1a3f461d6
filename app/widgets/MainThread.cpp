// Blocking hand-over of work to the main thread.
#include "app/widgets/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>

namespace pandrel::app {

bool IsMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnMainThread(const std::function<void()>& fn) {
    if (IsMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    std::exception_ptr error;
    // The exception is carried back by hand: it must never unwind through Qt's event loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

}  // namespace pandrel::app
