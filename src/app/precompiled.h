// The Qt headers most files of the app, the slots and the panes include, compiled once.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
