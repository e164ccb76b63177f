// The Qt Core headers most files of the settings and common code include, compiled once.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
