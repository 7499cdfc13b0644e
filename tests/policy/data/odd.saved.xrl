{
    "blacklist": [
        {
            "description": "<b>\"quoted\" Ünïcode</b>\t\u0001",
            "values": [
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
        {
            "channels": [
                false,
                true,
                false
            ],
            "description": "",
            "values": [
                "",
                "0e",
                "",
                "0"
            ]
        },
        {
            "channels": [
            ],
            "description": "",
            "values": [
            ]
        },
        {
            "channels": [
            ],
            "description": "only a description",
            "values": [
            ]
        }
    ]
}
