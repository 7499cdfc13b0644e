{"channelCount": 4, "blacklist": [{"values": ["08","06","50","*","*","*",""], "channels": [true, false], "description": "blocks on every channel"}]}
