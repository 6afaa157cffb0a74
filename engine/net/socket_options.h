// Socket settings the engine and zelt-tunneld share: how a cut stream ends, how a vanished peer
// is noticed, and which congestion control a connection to this machine itself gets. Plain
// functions on a socket the caller owns; any thread that may use that socket.
#pragma once

#include <asio.hpp>

namespace zelt::engine {

// Closes with a reset (RST) instead of a normal end: for a connection whose stream was cut or
// never set up.
void AbortSocket(asio::ip::tcp::socket& s);
// TCP keep-alive, so a peer that vanished without a word ends the stream in minutes.
void KeepAlive(asio::ip::tcp::socket& s);

// A paced congestion control (BBR without the fq queue) arms a timer per burst of data, which on
// a loopback hop, with no link to pace for, costs twice what moving the bytes costs. Sockets
// that only ever talk to this machine (a loopback listener or destination) get an unpaced one
// before they connect; an accepted connection from a loopback peer is switched as well, which
// helps less. Other connections keep the system's choice. Failures are ignored.
void Unpaced(int fd);
void NoPacingOnLoopback(asio::ip::tcp::socket& s);

}  // namespace zelt::engine
