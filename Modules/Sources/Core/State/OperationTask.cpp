#include "Core/State/OperationTask.h"
