#pragma once
#include <QString>
namespace Zolvane {
inline QString text(const char* key) { return QString::fromUtf8(key); }
}
