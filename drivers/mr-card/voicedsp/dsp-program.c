/* The program that the attribute "reset" loads into a DSP. Its code belongs to the DSP's firmware,
 * which this system does not make; the image holds its place and size. */
#include "drivers/mr-card/voicedsp/voicedsp.h"

const u16 dsp_program[DSP_PROGRAM_WORDS];
