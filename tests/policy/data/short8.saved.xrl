{
    "blacklist": [
        {
            "description": "channels ignored",
            "values": [
                "08"
            ]
        }
    ],
    "channelCount": 8,
    "whitelist": [
        {
            "channels": [
                false,
                false,
                false,
                false,
                false,
                false,
                true,
                true
            ],
            "description": "ch7-8",
            "values": [
                "00",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                true
            ],
            "description": "short",
            "values": [
                "04"
            ]
        }
    ]
}
