// The probe points of the service host, for the build of the program that the
// tests of the service's last moment run (vxserviceprobe.exe, see
// ServiceProbe.cpp). main/Service.cpp calls each one at the place named.
#pragma once

namespace ServiceProbe {

// Main thread, at the start of the service run, before the instance exists.
void RunStarting();
// Main thread, after the dispatcher has returned success.
void Dispatched();
// Main thread, right after the service instance has been deleted.
void InstanceDeleted();
// Service thread, right after the call that reports the stopped state.
void StoppedReported();
// Service thread, once the work holds the management lock.
void LockHeld();

} // namespace ServiceProbe
