// The least a Qt Widgets program costs: an empty window of the app's size, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(625, 449);
    window.show();
    return application.exec();
}
