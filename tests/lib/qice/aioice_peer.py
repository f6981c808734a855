"""An independent ICE agent with two components that sends back what it receives.

Arguments: "controlling" or "controlled", then the other side's user fragment, password and candidates.
"""
import asyncio
import sys

import aioice


async def main(role, ufrag, password, *candidates):
    connection = aioice.Connection(ice_controlling=role == "controlling", components=2)
    # With seven characters the USERNAME of a check needs no fill, which this agent would refuse.
    connection.local_username = "sevench"
    connection.remote_username = ufrag
    connection.remote_password = password
    await connection.gather_candidates()
    for candidate in candidates:
        await connection.add_remote_candidate(aioice.Candidate.from_sdp(candidate))
    await connection.add_remote_candidate(None)

    print(connection.local_username, connection.local_password)
    for component in (1, 2):
        print(connection.get_default_candidate(component).to_sdp())
    print("gathered", flush=True)
    sys.stdin.readline()  # until the other side knows all this
    await connection.connect()
    print("connected", flush=True)
    while True:
        await connection.sendto(*await connection.recvfrom())


asyncio.run(main(*sys.argv[1:]))
