#pragma once

// The system stamps received datagrams only a moment after a socket first
// asks for stamps: awaits a datagram held back here that comes with a stamp
// older than its reading. False when the stamps never come.
bool KxReceiveStampsOn();
