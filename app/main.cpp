// The program's entry point.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pandrel");
    QMainWindow window;
    window.setWindowTitle("Pandrel");
    window.resize(1000, 750);
    window.show();
    return app.exec();
}
