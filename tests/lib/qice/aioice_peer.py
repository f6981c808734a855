"""An independent ICE agent with two components that sends back what it receives.

Arguments: optionally "--turn=ADDRESS" for a relay with user "dect" and password "secret", then "controlling" or
"controlled", then the other side's user fragment, password and candidates.
"""
import asyncio
import sys

import aioice


async def main(role, ufrag, password, *candidates, turn=None):
    relay = {"turn_server": (turn, 3478), "turn_username": "dect", "turn_password": "secret"} if turn else {}
    connection = aioice.Connection(ice_controlling=role == "controlling", components=2, use_ipv6=False, **relay)
    connection.remote_username = ufrag
    connection.remote_password = password
    await connection.gather_candidates()
    for candidate in candidates:
        await connection.add_remote_candidate(aioice.Candidate.from_sdp(candidate))
    await connection.add_remote_candidate(None)

    print(connection.local_username, connection.local_password)
    for candidate in connection.local_candidates:
        print(candidate.to_sdp())
    print("gathered", flush=True)
    sys.stdin.readline()  # until the other side knows all this
    await connection.connect()
    print("connected", flush=True)
    while True:
        await connection.sendto(*await connection.recvfrom())


arguments = sys.argv[1:]
turn = arguments.pop(0).removeprefix("--turn=") if arguments[0].startswith("--turn=") else None
asyncio.run(main(*arguments, turn=turn))
