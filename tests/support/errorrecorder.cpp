#include "errorrecorder.h"
