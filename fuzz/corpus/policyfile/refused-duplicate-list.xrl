{
    "channelCount": 4,
    "whitelist": [{"values": ["03","*","*","046d","*","*","*"], "channels": [true, true, true, true], "description": "mouse"}],
    "blacklist": [],
    "whitelist": []
}
