{
    "blacklist": [
    ],
    "channelCount": 8,
    "whitelist": [
    ]
}
