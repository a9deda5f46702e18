/* Everything a host needs to drive the EKODACVelmar module through mdacvelmar. */
#ifndef MDACVELMAR_MDACVELMAR_H
#define MDACVELMAR_MDACVELMAR_H

#include <mdacvelmar/dac.h>
#include <mdacvelmar/idstream.h>
#include <mdacvelmar/registers.h>
#include <mdacvelmar/side.h>
#include <mdacvelmar/types.h>

#endif
