// Saves the X screen, or a part of it, as a PNG: grabscreen <output.png> [x,y,width,height].
// Used by scripts/screenshot.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: grabscreen <output.png> [x,y,width,height]\n");
        return 2;
    }
    int x = 0, y = 0, width = -1, height = -1;
    if (argc == 3 && std::sscanf(argv[2], "%d,%d,%d,%d", &x, &y, &width, &height) != 4) {
        std::fprintf(stderr, "grabscreen: the area is x,y,width,height\n");
        return 2;
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height);
    return shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
