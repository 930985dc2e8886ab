// A driver's usage lifetime: the records of the applications that use a
// shared driver, and the decision whether the driver is still needed.
//
// Answers are 1 for yes and 0 for no. Every operation reads the records
// afresh; errors of the platform propagate unless an operation of a derived
// class says otherwise.
#pragma once

#include "drivermanagement/BaseException.h"
#include "foundation/LObject.h"

namespace DriverManagement {

class BaseLifeTime : public virtual LRefObject
{
public:
    // The driver's service key, below which the records live, does not exist:
    // nothing is recorded for the driver.
    L_DECLARE_EXCEPTION( ObjectNotFoundException, BaseException );
    // A text does not fit the 16-bit length field of a request to the
    // driver's device (a name of 32,767 characters or more). Thrown before
    // anything is sent: a request cut to fit would carry a name without its
    // terminator.
    L_DECLARE_EXCEPTION( TextTooLongException, BaseException );

    // 1 when this application's record is present and valid.
    virtual unsigned int IsAttached() = 0;
    // Writes or refreshes this application's record; a non-zero
    // newlyInstalled (the driver was installed afresh with this application)
    // also allows the driver's automatic removal.
    virtual void Attach( unsigned int newlyInstalled ) = 0;
    // Deletes this application's record.
    virtual void Detach() = 0;
    // Deletes the expired records; 1 when the driver is no longer needed.
    virtual unsigned int Purge() = 0;
    // 1 when the driver is no longer needed, without deleting anything.
    virtual unsigned int IsExpired() = 0;
};

} // namespace DriverManagement
