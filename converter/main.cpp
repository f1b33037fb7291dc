/*
 * Supplies the program's entry point, which runs the converter through qmconv_main.
 */
#include "frontend.h"
#include "platform/entry_point.h"

QM_ENTRY_POINT(qmconv::qmconv_main)
