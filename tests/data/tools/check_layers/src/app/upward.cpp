#include "control/controller.h"
#include "platform/paths.h"
